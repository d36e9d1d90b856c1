// The first page after the login: what the line is diagnosed for, which every later page follows.
import { h, type ComponentType } from 'preact';
import { AppLogo } from '../../components/AppLogo';
import { navigate } from '../../lib/router';
import { GlobeIcon, RadioIcon, type IconProps } from '../../look/icons';
import { SCENE_LABELS, useScene, type Scene } from '../../stores/scene';
import './scene.css';

interface SceneCard {
  key: Scene;
  description: string;
  icon: ComponentType<IconProps>;
  accent: string;
  tags: [label: string, background: string, colour: string][];
  primary: boolean;
}

const SCENE_CARDS: SceneCard[] = [
  {
    key: 'normal',
    description: '适用于日常网络诊断、测速、数据分析等常规网络运维场景',
    icon: GlobeIcon,
    accent: 'var(--accent-speed)',
    tags: [
      ['带宽测速', '#EFF4FF', '#2563EB'],
      ['时延检测', '#FFF7ED', '#F59E0B'],
      ['资源监控', '#F0FDF4', '#22C55E'],
    ],
    primary: true,
  },
  {
    key: 'live',
    description: '适用于直播推流、实时互动等对网络质量要求较高的场景',
    icon: RadioIcon,
    accent: 'var(--accent-live)',
    tags: [
      ['码率检测', '#FDF2F8', '#EC4899'],
      ['DNS诊断', '#EFF4FF', '#2563EB'],
      ['信号分析', '#F0FDF4', '#22C55E'],
    ],
    primary: false,
  },
];

export default function SceneSelectPage() {
  const { setScene } = useScene();
  const choose = (scene: Scene) => {
    setScene(scene);
    navigate('/home');
  };
  return (
    <div class="scene-page">
      <AppLogo size={56} />
      <div class="scene-heading">
        <h1>选择使用场景</h1>
        <p>请根据您的需求选择对应的诊断场景</p>
      </div>
      <div class="scene-cards">
        {SCENE_CARDS.map((card) => {
          const Icon = card.icon;
          const title = SCENE_LABELS[card.key];
          return (
            <div key={card.key} class="scene-card" data-scene={card.key} onClick={() => choose(card.key)}>
              <span class="icon-tile scene-card-icon" style={{ background: card.accent }}>
                <Icon size={26} />
              </span>
              <h2>{title}</h2>
              <p>{card.description}</p>
              <div class="scene-tags">
                {card.tags.map(([label, background, colour]) => (
                  <span key={label} class="scene-tag" style={{ background, color: colour }}>
                    {label}
                  </span>
                ))}
              </div>
              <button
                type="button"
                class={card.primary ? 'scene-button primary' : 'scene-button'}
                onClick={(event) => {
                  event.stopPropagation();
                  choose(card.key);
                }}
              >
                进入{title}
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}
