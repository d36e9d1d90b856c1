import { defineConfig, type Plugin } from 'vitest/config';

// The whole interface, every page included, is meant to stay under this much script.
const SCRIPT_BUDGET_BYTES = 250 * 1024;

// Prints what the written script weighs, all chunks together, and warns past the budget.
function scriptSize(): Plugin {
  return {
    name: 'pathlyra-script-size',
    apply: 'build',
    writeBundle(_, bundle) {
      const chunks = Object.values(bundle).filter((item) => item.type === 'chunk');
      const bytes = chunks.reduce((sum, chunk) => sum + Buffer.byteLength(chunk.code), 0);
      console.log(`interface script: ${bytes} bytes in ${chunks.length} chunks (budget ${SCRIPT_BUDGET_BYTES})`);
      if (bytes > SCRIPT_BUDGET_BYTES) this.warn(`interface script is ${bytes} bytes, over its budget of ${SCRIPT_BUDGET_BYTES}`);
    },
  };
}

export default defineConfig({
  // Preact's h/Fragment through esbuild's classic JSX transform; no framework plugin needed.
  esbuild: { jsxFactory: 'h', jsxFragment: 'Fragment' },
  plugins: [scriptSize()],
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
