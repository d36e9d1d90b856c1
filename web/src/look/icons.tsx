// Line icons drawn inline: one 24-unit grid, round strokes in the current text colour.
import { h, Fragment, type ComponentChildren } from 'preact';

export interface IconProps {
  size?: number;
  class?: string;
}

function icon(children: ComponentChildren) {
  return function Icon({ size = 18, class: className }: IconProps) {
    return (
      <svg
        class={className}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        stroke-width="2"
        stroke-linecap="round"
        stroke-linejoin="round"
        aria-hidden="true"
      >
        {children}
      </svg>
    );
  };
}

export const GridIcon = icon(
  <>
    <rect x="3.5" y="3.5" width="7" height="7" rx="1.5" />
    <rect x="13.5" y="3.5" width="7" height="7" rx="1.5" />
    <rect x="3.5" y="13.5" width="7" height="7" rx="1.5" />
    <rect x="13.5" y="13.5" width="7" height="7" rx="1.5" />
  </>,
);

export const GaugeIcon = icon(
  <>
    <path d="M3.5 17.5a9 9 0 1 1 17 0" />
    <path d="M12 14.5l4-4.5" />
    <circle cx="12" cy="15" r="1.2" />
  </>,
);

export const TimerIcon = icon(
  <>
    <circle cx="12" cy="13.5" r="7.5" />
    <path d="M12 9.5v4l2.5 2" />
    <path d="M9.5 2.5h5" />
    <path d="M19 6.5l1.5-1.5" />
  </>,
);

export const CpuIcon = icon(
  <>
    <rect x="5.5" y="5.5" width="13" height="13" rx="2" />
    <rect x="9.5" y="9.5" width="5" height="5" rx="0.5" />
    <path d="M9.5 2.5v3M14.5 2.5v3M9.5 18.5v3M14.5 18.5v3M2.5 9.5h3M2.5 14.5h3M18.5 9.5h3M18.5 14.5h3" />
  </>,
);

export const NetworkIcon = icon(
  <>
    <circle cx="12" cy="5" r="2.5" />
    <circle cx="5" cy="19" r="2.5" />
    <circle cx="19" cy="19" r="2.5" />
    <path d="M12 7.5V12M12 12l-5.2 5.2M12 12l5.2 5.2" />
  </>,
);

export const RouteIcon = icon(
  <>
    <circle cx="6" cy="19" r="2.5" />
    <circle cx="18" cy="5" r="2.5" />
    <path d="M8.5 19h8a3.5 3.5 0 0 0 0-7h-9a3.5 3.5 0 0 1 0-7h8" />
  </>,
);

export const RadioIcon = icon(
  <>
    <circle cx="12" cy="12" r="2" />
    <path d="M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7" />
    <path d="M5.6 5.6a9 9 0 0 0 0 12.8M18.4 5.6a9 9 0 0 1 0 12.8" />
  </>,
);

export const SparklesIcon = icon(
  <>
    <path d="M11 3.5l1.8 5 5 1.8-5 1.8-1.8 5-1.8-5-5-1.8 5-1.8z" />
    <path d="M18.5 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z" />
    <path d="M5 16v4M3 18h4" />
  </>,
);

export const ReportIcon = icon(
  <>
    <path d="M14 2.5H7A2.5 2.5 0 0 0 4.5 5v14A2.5 2.5 0 0 0 7 21.5h10a2.5 2.5 0 0 0 2.5-2.5V8z" />
    <path d="M14 2.5V8h5.5" />
    <path d="M8.5 17.5v-3M12 17.5v-6M15.5 17.5v-4" />
  </>,
);

export const GearIcon = icon(
  <>
    <path d="M18.5 9.5L21.1 9.4 21.1 14.6 18.5 14.5 18.4 14.8 20.3 16.6 16.6 20.3 14.8 18.4 14.5 18.5 14.6 21.1 9.4 21.1 9.5 18.5 9.2 18.4 7.4 20.3 3.7 16.6 5.6 14.8 5.5 14.5 2.9 14.6 2.9 9.4 5.5 9.5 5.6 9.2 3.7 7.4 7.4 3.7 9.2 5.6 9.5 5.5 9.4 2.9 14.6 2.9 14.5 5.5 14.8 5.6 16.6 3.7 20.3 7.4 18.4 9.2Z" />
    <circle cx="12" cy="12" r="3" />
  </>,
);

export const BackIcon = icon(<path d="M19 12H5M11 18l-6-6 6-6" />);

export const GlobeIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18" />
    <path d="M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18z" />
  </>,
);

export const UpDownIcon = icon(<path d="M7 20V4M3.5 7.5L7 4l3.5 3.5M17 4v16M13.5 16.5L17 20l3.5-3.5" />);

export const DocumentIcon = icon(
  <>
    <path d="M14 2.5H7A2.5 2.5 0 0 0 4.5 5v14A2.5 2.5 0 0 0 7 21.5h10a2.5 2.5 0 0 0 2.5-2.5V8z" />
    <path d="M14 2.5V8h5.5M8.5 13h7M8.5 17h5" />
  </>,
);

export const ChevronRightIcon = icon(<path d="M9 5l7 7-7 7" />);

export const MonitorIcon = icon(
  <>
    <rect x="2.5" y="3.5" width="19" height="13" rx="2" />
    <path d="M8 21h8M12 16.5V21" />
  </>,
);

export const ShieldIcon = icon(
  <>
    <path d="M12 2.5l8 3v6c0 5-3.5 8.5-8 10-4.5-1.5-8-5-8-10v-6z" />
    <path d="M8.5 12l2.5 2.5 4.5-5" />
  </>,
);

export const RefreshIcon = icon(
  <>
    <path d="M20.5 12a8.5 8.5 0 0 1-15.3 5.1M3.5 12A8.5 8.5 0 0 1 18.8 6.9" />
    <path d="M19.5 2.5v4.5H15M4.5 21.5V17H9" />
  </>,
);

export const SpinnerIcon = icon(<path d="M12 3a9 9 0 1 1-9 9" />);

export const PlayIcon = icon(<path d="M7 4.5v15l12-7.5z" />);

export const StopIcon = icon(<rect x="6" y="6" width="12" height="12" rx="1.5" />);

export const CheckIcon = icon(<path d="M4.5 12.5l5 5 10-11" />);

export const CrossIcon = icon(<path d="M6 6l12 12M18 6L6 18" />);

export const WarningIcon = icon(
  <>
    <path d="M12 3.5l9.5 16.5h-19z" />
    <path d="M12 10v4.5M12 17.5v.01" />
  </>,
);

export const ArrowDownIcon = icon(<path d="M12 4v16M6 14l6 6 6-6" />);

export const ArrowUpIcon = icon(<path d="M12 20V4M6 10l6-6 6 6" />);

export const PulseIcon = icon(<path d="M2.5 12h4l3-7 5 14 3-7h4" />);

export const BoltIcon = icon(<path d="M13 2.5L4.5 13.5H12l-1 8 8.5-11H12z" />);

export const WifiOffIcon = icon(
  <>
    <path d="M3 3l18 18" />
    <path d="M8.5 16.5a5 5 0 0 1 7 0M5 12.9a10 10 0 0 1 4.2-2.5M19 12.9a10 10 0 0 0-2.3-1.6M2 9.3a15 15 0 0 1 3.7-2.4M22 9.3a15 15 0 0 0-10.7-3.8" />
    <circle cx="12" cy="20" r="0.8" />
  </>,
);

export const SearchIcon = icon(
  <>
    <circle cx="11" cy="11" r="6.5" />
    <path d="M20.5 20.5l-4.9-4.9" />
  </>,
);

export const TrashIcon = icon(
  <>
    <path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13" />
    <path d="M10 11v5.5M14 11v5.5" />
  </>,
);

export const DownloadIcon = icon(<path d="M12 3.5v12M7 11l5 5 5-5M4.5 20.5h15" />);

export const InboxIcon = icon(
  <>
    <path d="M3.5 13.5l2.8-8h11.4l2.8 8v6h-17z" />
    <path d="M3.5 13.5h5l1.5 2.5h4l1.5-2.5h5" />
  </>,
);

export const SlidersIcon = icon(
  <>
    <path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1" />
    <circle cx="15" cy="6" r="2" />
    <circle cx="9" cy="12" r="2" />
    <circle cx="17" cy="18" r="2" />
  </>,
);

export const PlusIcon = icon(<path d="M12 5v14M5 12h14" />);

export const ChatIcon = icon(<path d="M20.5 11.5a8 8 0 0 1-11.8 7.1L3.5 20l1.4-4.6A8 8 0 1 1 20.5 11.5z" />);

export const SendIcon = icon(
  <>
    <path d="M21 3L10.5 13.5" />
    <path d="M21 3l-6.5 18-4-7.5-7.5-4z" />
  </>,
);

export const DatabaseIcon = icon(
  <>
    <ellipse cx="12" cy="5.5" rx="8" ry="3" />
    <path d="M4 5.5v13c0 1.7 3.6 3 8 3s8-1.3 8-3v-13M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3" />
  </>,
);

export const FileSearchIcon = icon(
  <>
    <path d="M14 2.5H7A2.5 2.5 0 0 0 4.5 5v14A2.5 2.5 0 0 0 7 21.5h4M14 2.5V8h5.5M14 2.5L19.5 8v3" />
    <circle cx="16" cy="16" r="3" />
    <path d="M20.5 20.5l-2.3-2.3" />
  </>,
);

export const CircleCheckIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M8 12.5l2.8 2.8 5.2-5.8" />
  </>,
);

export const BrainIcon = icon(
  <>
    <path d="M12 5a3 3 0 0 0-5.6-1.5A3 3 0 0 0 3.5 8a3.5 3.5 0 0 0 .6 6.2A3.5 3.5 0 0 0 8 20a3 3 0 0 0 4-1z" />
    <path d="M12 5a3 3 0 0 1 5.6-1.5A3 3 0 0 1 20.5 8a3.5 3.5 0 0 1-.6 6.2A3.5 3.5 0 0 1 16 20a3 3 0 0 1-4-1z" />
    <path d="M12 5v14" />
  </>,
);

export const AlertCircleIcon = icon(
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7.5v5.5M12 16.5v.01" />
  </>,
);

export const ChevronDownIcon = icon(<path d="M5 9l7 7 7-7" />);
