import { defineConfig } from 'vitest/config';

// JSX goes through esbuild's automatic runtime; no React plug-in is needed for a production build.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script and one stylesheet (the core embeds exactly what the start page names).
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
