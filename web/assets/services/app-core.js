// The core module: the store and the bridge to the native host, the secret helpers, and the
// service layer for the backend, the AI platform, task records and the publish-page service.
// Each part lives in its own file under core/; this module is what the pages import.
export * from './core/store.js';
export * from './core/bridge.js';
export * from './core/secrets.js';
export * from './core/backend.js';
export * from './core/ai-platform.js';
export * from './core/tasks.js';
export * from './core/public-config.js';
export * from './core/publish.js';
export * from './core/task-status.js';
export * from './core/voices.js';
// Last: the error reporter shows its toasts through the sign-in module, which itself uses the
// modules above.
export * from './core/errors.js';
