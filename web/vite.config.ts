import { defineConfig } from 'vitest/config';

export default defineConfig({
  // Preact's h/Fragment through esbuild's classic JSX transform; no framework plugin needed.
  esbuild: { jsxFactory: 'h', jsxFragment: 'Fragment' },
  build: { outDir: 'dist', emptyOutDir: true },
  test: { environment: 'happy-dom', include: ['test/**/*.test.ts', 'test/**/*.test.tsx'] },
});
