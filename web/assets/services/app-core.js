// The core module: the store and the bridge to the native host, the secret helpers, and the
// service layer for the backend, the AI platform, task records and the publish-page service.
// Each part lives in its own file beside this one; this module is what the pages import (the
// services' shared plumbing, transport.js, is not exported).
export * from './store.js';
export * from './bridge.js';
export { SecretKeys, saveSecret, getSecret } from './secrets.js';
export * from './backend.js';
export * from './ai-platform.js';
export * from './tasks.js';
export * from './public-config.js';
export * from './publish.js';
export * from './task-status.js';
export * from './voices.js';
export { linkSession } from './session-link.js';
export * from './errors.js';
