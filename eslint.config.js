'use strict';

// `npm run lint` checks the JavaScript with this configuration; warnings
// count as failures there.

const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  {
    ignores: ['build/', 'build-*/', 'node_modules/', 'dist/', '.hosts/', 'fuzz/corpus-work/'],
  },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: { ...globals.node },
    },
  },
  {
    // Compiled by the add-on as a plain script whose value is the builder;
    // it sees nothing of Node.
    files: ['src/binding/result_builder.js', 'src/binding/result_records.js'],
    languageOptions: { sourceType: 'script', globals: {} },
  },
  {
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      // Terminal output is escaped here, so patterns name control
      // characters on purpose, and expected output is written as it looks.
      'no-control-regex': 'off',
      'no-regex-spaces': 'off',
    },
  },
  {
    // Variation selectors are listed as a range of zero-width characters.
    files: ['lib/terminal_text.js'],
    rules: { 'no-misleading-character-class': 'off' },
  },
  {
    // A benchmark holds each result in `kept` only so that it stays alive
    // while it is timed, then drops it before the next collection.
    files: ['bench/**'],
    rules: {
      'no-useless-assignment': 'off',
      'no-unused-vars': ['error', { varsIgnorePattern: '^kept$', caughtErrors: 'none' }],
    },
  },
];
