import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// The editor is served by the program itself: editor.html at "/" and every
// other file under "/static/", so built assets are addressed from there.
// VELKIN_STATIC_OUT lets the CMake build write straight into its data folder.
export default defineConfig({
  base: "/static/",
  build: {
    outDir: process.env.VELKIN_STATIC_OUT ?? resolve(__dirname, "dist"),
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    sourcemap: false,
    rollupOptions: { input: resolve(__dirname, "editor.html") },
  },
  test: { include: ["tests/unit/**/*.test.ts"], environment: "node" },
});
