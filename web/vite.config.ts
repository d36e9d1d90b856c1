import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Preact's h/Fragment through esbuild's classic JSX transform; no framework plugin needed.
  esbuild: { jsxFactory: 'h', jsxFragment: 'Fragment' },
  build: { outDir: 'dist', emptyOutDir: true },
  test: {
    environment: 'happy-dom',
    // Clicked links in the tests must not make the simulated browser load anything.
    environmentOptions: {
      happyDOM: { settings: { navigation: { disableMainFrameNavigation: true, disableChildPageNavigation: true } } },
    },
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
  },
});
