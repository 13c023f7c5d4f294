'use strict';
// Preloaded (`--require`) by scripts/hosts.js into hosts whose node:test
// predates the hooks the suite uses (Node 18.0.0 has test() and t.test()
// only): adds test.before, test.after and t.after with the meaning they have
// in later releases. Nothing else is changed.

const Module = require('node:module');
const real = require('node:test');

if (typeof real.after !== 'function') {
  const fileAfters = [];
  process.once('beforeExit', async () => {
    for (const f of fileAfters.reverse()) await f();
  });

  const withContext = (fn) =>
    typeof fn !== 'function'
      ? fn
      : async function (t, ...rest) {
          const afters = [];
          if (t && typeof t.after !== 'function') t.after = (f) => afters.push(f);
          if (t && typeof t.test === 'function' && !t.test.compat) {
            const sub = t.test.bind(t);
            t.test = Object.assign((...args) => sub(...wrapArgs(args)), { compat: true });
          }
          try {
            return await fn.call(this, t, ...rest);
          } finally {
            for (const f of afters.reverse()) await f();
          }
        };
  const wrapArgs = (args) => args.map((a) => (typeof a === 'function' ? withContext(a) : a));

  const test = (...args) => real(...wrapArgs(args));
  Object.assign(test, real, {
    test,
    before: (f) => f(),
    after: (f) => fileAfters.push(f),
  });
  const load = Module._load;
  Module._load = function (request, ...rest) {
    if (request === 'node:test' || request === 'test') return test;
    return load.call(this, request, ...rest);
  };
}
