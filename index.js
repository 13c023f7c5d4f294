'use strict';

// The add-on's exports object, exactly as the add-on registered it. lib/load.js
// picks the prebuilt binary for this platform, the source build or the
// WebAssembly build.
const load = require('./lib/load.js');
const addon = load.loadAddon();
const { planDownload, diffManifests } = require('./lib/plan.js');
const { makeVerifyInstall } = require('./lib/verify.js');
const { ManifestView, makeViews } = require('./lib/view.js');

// The install tools join it as properties that are not enumerable, so the
// object's own keys stay the add-on's three parse functions.
if (!Object.hasOwn(addon, 'verifyInstall')) {
  // `loadedBuild` says which build this is: { kind: 'native' | 'wasm', what, file }.
  const tools = {
    verifyInstall: makeVerifyInstall(addon),
    planDownload,
    diffManifests,
    ...makeViews(addon),
    ManifestView,
    loadedBuild: load.loadedBuild(),
  };
  for (const [name, value] of Object.entries(tools)) {
    Object.defineProperty(addon, name, { value, enumerable: false, writable: false, configurable: false });
  }
}

module.exports = addon;
