/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build must stay at seven files (page, bundle, lazy QR reader, one
// stylesheet, three font subsets): the native side embeds exactly these.
// The smallest font subset stays inline under the default 4 KiB limit.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  publicDir: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 4096,
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A zone without daylight saving, so date tests read the same everywhere.
    env: { TZ: "Asia/Jakarta" },
  },
});
