import { h } from 'preact';
import { AppRoutes } from './routes';
import { SceneProvider } from './stores/scene';

export function App() {
  return (
    <SceneProvider>
      <AppRoutes />
    </SceneProvider>
  );
}
