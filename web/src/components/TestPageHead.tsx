// The head of a test page: the module's tile and texts on the left; on the right whatever the page
// adds, the check box "后台运行" and the start or stop button.
import { h, type ComponentChildren, type FunctionComponent } from 'preact';
import { PlayIcon, StopIcon, type IconProps } from '../look/icons';
import './testPage.css';

export interface TestPageHeadProps {
  icon: FunctionComponent<IconProps>;
  accent: string;
  title: string;
  subtitle: ComponentChildren;
  testing: boolean;
  stopLabel: string;
  background: boolean;
  onBackgroundChange: (value: boolean) => void;
  onStart: () => void;
  onStop: () => void;
  children?: ComponentChildren;
}

export function TestPageHead(props: TestPageHeadProps) {
  const Icon = props.icon;
  return (
    <section class="test-head">
      <div class="test-head-tile" style={{ background: props.accent }}>
        <Icon size={22} />
      </div>
      <div class="test-head-texts">
        <h1>{props.title}</h1>
        <p>{props.subtitle}</p>
      </div>
      <div class="test-head-actions">
        {props.children}
        <label class="test-background">
          <input
            type="checkbox"
            checked={props.background}
            onChange={(event) => props.onBackgroundChange((event.currentTarget as HTMLInputElement).checked)}
          />
          <span>后台运行</span>
        </label>
        {props.testing ? (
          <button type="button" class="test-button stop" onClick={props.onStop}>
            <StopIcon size={14} />
            <span>{props.stopLabel}</span>
          </button>
        ) : (
          <button type="button" class="test-button start" onClick={props.onStart}>
            <PlayIcon size={14} />
            <span>开始检测</span>
          </button>
        )}
      </div>
    </section>
  );
}
