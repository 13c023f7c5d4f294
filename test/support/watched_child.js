'use strict';
// A child process watched for signs of life instead of timed as a whole: it
// is stopped only when it has printed nothing for `quietMs`. A long scenario
// on a slow host (Windows Node under Wine, a loaded machine) then takes as
// long as it needs, while a hang still ends the run within `quietMs` of its
// last output. Scenarios that run long print a line as each step ends.

const { spawn } = require('node:child_process');

/**
 * Runs `command` with `args` and settles once it has exited and its output
 * is read: `{ status, signal, stdout, stderr, quiet, firstLineAt, exitedAt }`.
 * `quiet` is the silence after which it was stopped, or null; `firstLineAt`
 * and `exitedAt` are this process's performance.now() when the first line
 * of standard output arrived and when the child exited.
 */
function runWatched(command, args, { quietMs = 120000, env } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    const stdout = [];
    const stderr = [];
    let quiet = null;
    let firstLineAt = null;
    let exitedAt = null;
    let timer = null;
    const watch = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        quiet = quietMs;
        child.kill();
      }, quietMs);
    };
    watch();
    child.stdout.on('data', (b) => {
      if (firstLineAt === null && b.includes(10)) firstLineAt = performance.now();
      stdout.push(b);
      watch();
    });
    child.stderr.on('data', (b) => {
      stderr.push(b);
      watch();
    });
    child.once('exit', () => {
      exitedAt = performance.now();
      clearTimeout(timer);
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.once('close', (status, signal) => {
      clearTimeout(timer);
      resolve({
        status,
        signal,
        stdout: Buffer.concat(stdout).toString('utf8'),
        stderr: Buffer.concat(stderr).toString('utf8'),
        quiet,
        firstLineAt,
        exitedAt: exitedAt ?? performance.now(),
      });
    });
  });
}

module.exports = { runWatched };
