// Build settings injected by esbuild (see scripts/build.mjs); tests get them from vitest.config.ts.
declare const __RELAY_WS_BASE__: string;
declare const __PHONE_BASE_URL__: string;
