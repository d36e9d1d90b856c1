import { defineConfig } from 'vite';

// The window check's page: a build of its own, embedded only into the window check's program.
export default defineConfig({
  root: 'check',
  publicDir: '../public',
  esbuild: { jsxFactory: 'h', jsxFragment: 'Fragment' },
  build: { outDir: '../dist-check', emptyOutDir: true },
});
