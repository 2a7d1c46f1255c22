/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";

// The Inter variable font (OFL) comes from its npm package; the pages ask for it under /fonts/inter/.
const INTER_FILES = [
  "inter-latin-wght-normal.woff2",
  "inter-latin-ext-wght-normal.woff2",
  "inter-latin-wght-italic.woff2",
  "inter-latin-ext-wght-italic.woff2",
];

function interFont(): Plugin {
  const require = createRequire(import.meta.url);
  const root = dirname(require.resolve("@fontsource-variable/inter/package.json"));
  return {
    name: "velmo-inter-font",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.startsWith("/fonts/inter/") ? req.url.slice("/fonts/inter/".length) : "";
        if (!INTER_FILES.includes(name)) return next();
        res.setHeader("Content-Type", "font/woff2");
        res.end(readFileSync(resolve(root, "files", name)));
      });
    },
    generateBundle() {
      for (const name of INTER_FILES) {
        this.emitFile({ type: "asset", fileName: `fonts/inter/${name}`, source: readFileSync(resolve(root, "files", name)) });
      }
      this.emitFile({ type: "asset", fileName: "fonts/inter/LICENSE.txt", source: readFileSync(resolve(root, "LICENSE")) });
    },
  };
}

// Two pages share one chunk; the shell embeds whatever this build writes to dist/.
export default defineConfig({
  plugins: [react(), tailwindcss(), interFont()],
  build: {
    target: "safari16",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        popup: resolve(import.meta.dirname, "popup.html"),
      },
      // The one chunk both pages share (component runtime, shell bridge, carbon model).
      output: { chunkFileNames: "assets/index-[hash].js" },
    },
  },
  // The Cleaning view's rows worker is started as a module, like the pages' own scripts.
  worker: { format: "es" },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    // User-event tests of whole forms take about a second alone; CI runs them beside the desktop
    // and browser suites on two cores.
    testTimeout: 20000,
  },
});
