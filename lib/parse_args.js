'use strict';
// The part of util.parseArgs the CLI uses (long options of type string or
// boolean, `multiple`, positionals, `--`, strict), for the Node 18 releases
// that predate it (18.0 to 18.2). Errors carry util.parseArgs' codes and the
// start of its messages, which is what the CLI reads.

function parseError(code, message) {
  const err = new TypeError(message);
  err.code = code;
  return err;
}

function parseArgs({ args, options = {}, allowPositionals = false, strict = true }) {
  const values = { __proto__: null };
  const positionals = [];
  const store = (name, value) => {
    const o = options[name];
    if (o && o.multiple) (values[name] ??= []).push(value);
    else values[name] = value;
  };
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--') {
      positionals.push(...args.slice(i + 1));
      break;
    }
    if (arg.length < 2 || arg[0] !== '-') {
      if (strict && !allowPositionals) throw parseError('ERR_PARSE_ARGS_UNEXPECTED_POSITIONAL', `Unexpected argument '${arg}'. This command does not take positional arguments`);
      positionals.push(arg);
      continue;
    }
    const long = arg.startsWith('--');
    const eq = arg.indexOf('=');
    const name = long ? arg.slice(2, eq === -1 ? undefined : eq) : arg.slice(1);
    const o = long ? Object.prototype.hasOwnProperty.call(options, name) && options[name] : undefined;
    if (!o) {
      if (strict) {
        throw parseError('ERR_PARSE_ARGS_UNKNOWN_OPTION', `Unknown option '${long ? `--${name}` : arg}'. To specify a positional argument starting with a '-', place it at the end of the command after '--', as in '-- "${arg}"`);
      }
      store(name, eq === -1 ? true : arg.slice(eq + 1));
      continue;
    }
    if (o.type === 'boolean') {
      if (eq !== -1 && strict) throw parseError('ERR_PARSE_ARGS_INVALID_OPTION_VALUE', `Option '--${name}' does not take an argument`);
      store(name, true);
      continue;
    }
    if (eq !== -1) {
      store(name, arg.slice(eq + 1));
      continue;
    }
    const next = args[i + 1];
    if (next === undefined) throw parseError('ERR_PARSE_ARGS_INVALID_OPTION_VALUE', `Option '--${name} <value>' argument missing`);
    if (strict && next.length > 1 && next[0] === '-') {
      throw parseError('ERR_PARSE_ARGS_INVALID_OPTION_VALUE', `Option '--${name}' argument is ambiguous.\nDid you forget to specify the option argument for '--${name}'?\nTo specify an option argument starting with a dash use '--${name}=-XYZ'.`);
    }
    store(name, next);
    i++;
  }
  return { values, positionals };
}

module.exports = { parseArgs };
