#!/usr/bin/env node
'use strict';
// `npm pack` / `npm publish` in a checkout: refused. The published packages
// are the main package plus one package per platform, staged and packed
// together by `npm run package` (scripts/pack.js), which also fills in the
// main package's optionalDependencies; a tarball packed from here would have
// none and load nothing.

process.stderr.write(
  'vorlen-manifests-parser: pack with `npm run package` (scripts/pack.js), which stages and packs\n' +
    'the main package and its platform packages together; see CONTRIBUTING.md.\n',
);
process.exit(1);
