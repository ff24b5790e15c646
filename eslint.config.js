// Lint of the project's JavaScript: the web application (browser modules), its tests, the
// stand-in, the tools and the benchmarks (Node modules; the page tests also hand functions to
// the page). `npm run lint`; also the ctest test web_lint.
import js from '@eslint/js';
import globals from 'globals';

export default [
  // src/ holds the native host; of it only the scripts it injects into the page are linted here.
  { ignores: ['web/assets/vendor/**', 'src/**/*', '!src/shell/', '!src/shell/scripts/', '!src/shell/scripts/*.js', 'build*/**', 'node_modules/**', 'tests/web/.output/**'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // `const { key: _omitted, ...rest } = value` leaves a member out on purpose.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
      'no-new-func': 'error',
    },
  },
  { files: ['web/**/*.js'], languageOptions: { globals: globals.browser } },
  // The native host injects these as classic scripts at document start, before the page's own.
  { files: ['src/shell/scripts/*.js'], languageOptions: { sourceType: 'script', globals: globals.browser } },
  { files: ['tests/**/*.js', 'tools/**/*.mjs', 'bench/**/*.mjs', 'eslint.config.js'], languageOptions: { globals: globals.node } },
  {
    files: ['tests/web/**/*.js', 'tests/shell/**/*.js', 'bench/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
