// The use the line is diagnosed for, shared by every page for one launch.
import { h, createContext, type ComponentChildren } from 'preact';
import { useContext, useMemo, useState } from 'preact/hooks';
import { readText, removeKey, writeText } from './storage';

export type Scene = 'normal' | 'live';

export const SCENE_KEY = 'scene';
export const SCENE_LABELS: Record<Scene, string> = { normal: '普通场景', live: '直播场景' };

export interface SceneValue {
  scene: Scene;
  setScene: (scene: Scene) => void;
}

const SceneContext = createContext<SceneValue | null>(null);

export function storedScene(): Scene {
  return readText(SCENE_KEY) === 'live' ? 'live' : 'normal';
}

// Each launch starts in the normal scene.
export function forgetScene(): void {
  removeKey(SCENE_KEY);
}

export function SceneProvider({ children }: { children?: ComponentChildren }) {
  const [scene, setState] = useState<Scene>(storedScene);
  const value = useMemo<SceneValue>(
    () => ({
      scene,
      setScene: (next) => {
        writeText(SCENE_KEY, next);
        setState(next);
      },
    }),
    [scene],
  );
  return <SceneContext.Provider value={value}>{children}</SceneContext.Provider>;
}

export function useScene(): SceneValue {
  const value = useContext(SceneContext);
  if (!value) throw new Error('useScene must be used within SceneProvider');
  return value;
}
