import vue from "@vitejs/plugin-vue";
import { defineConfig } from "vite";

// The build goes into dist/, which the native build packs into the program.
export default defineConfig({
  base: "./",
  plugins: [vue()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: "vendor-icons", test: /node_modules[\\/]lucide-vue-next/, priority: 30 },
            { name: "ui-components", test: /node_modules[\\/](reka-ui|@floating-ui|@internationalized)/, priority: 20 },
            { name: "vendor", test: /node_modules[\\/]/, priority: 10 },
            { name: "i18n-locales", test: /[\\/]src[\\/]i18n[\\/]locales[\\/]/, priority: 5 },
            { name: "i18n-shared", test: /[\\/]src[\\/]i18n[\\/]/, priority: 4 },
          ],
        },
      },
    },
  },
  test: {
    environment: "happy-dom",
    // Worker threads start and load the modules faster than child processes:
    // about a third off the run on two cores.
    pool: "threads",
    include: ["tests/unit/**/*.test.ts"],
    setupFiles: ["tests/unit/vue_warnings.ts"],
    // A hang guard, not a deadline: a case that imports pages or renders all
    // nine catalogues can pass 5 s on a loaded machine while doing its work.
    testTimeout: 60_000,
  },
} as any);
