// The controls at the right of a page head that runs something: the check box "后台运行" and the start
// button, which becomes the red stop button while the run goes.
import { Fragment, h } from 'preact';
import { PlayIcon, StopIcon } from '../look/icons';

export interface RunControlsProps {
  running: boolean;
  background: boolean;
  onBackgroundChange: (value: boolean) => void;
  onStart: () => void;
  onStop: () => void;
  startLabel: string;
  stopLabel: string;
  // Why the run cannot start now; the start button is disabled and says so while it is set.
  blocked?: string;
  // Added to the button's classes, for the page's own rules.
  buttonClass?: string;
}

export function RunControls(props: RunControlsProps) {
  const extra = props.buttonClass ? ` ${props.buttonClass}` : '';
  return (
    <>
      <label class="run-background">
        <input type="checkbox" checked={props.background}
          onChange={(e) => props.onBackgroundChange(e.currentTarget.checked)} />
        后台运行
      </label>
      {props.running ? (
        <button type="button" class={`page-action stop${extra}`} onClick={props.onStop}>
          <StopIcon size={14} />
          {props.stopLabel}
        </button>
      ) : (
        <button type="button" class={`page-action${extra}`} disabled={props.blocked !== undefined}
          title={props.blocked} onClick={props.onStart}>
          <PlayIcon size={14} />
          {props.startLabel}
        </button>
      )}
    </>
  );
}
