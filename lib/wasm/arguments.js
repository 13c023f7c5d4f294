'use strict';
// The call protocol of the WebAssembly build's exports: the same argument
// checks, descriptions and thrown errors as the native add-on's.

// Taken when the package loads: a caller's later changes to the globals
// change no result.
const { Error, String, Object, Uint8Array, ArrayBuffer, Array, Symbol, JSON, TextEncoder, TextDecoder } = globalThis;

const CONVERT_VALUE_PREFIX = 'Failed to convert JavaScript value `';
const CONVERT_SUFFIX = '` into a UTF-8 string';
// A description is cut at this many UTF-8 bytes, and a list whose JSON text
// would surely be longer is described by its kind and length instead.
const DESCRIPTION_LIMIT = 4096;
const MIN_TYPED_ELEMENT_TEXT = 6;
const MIN_ARRAY_ELEMENT_TEXT = 2;

const stringify = JSON.stringify;
const defineProperty = Object.defineProperty;
const { isArray } = Array;
const isView = ArrayBuffer.isView;
const typedArrayProto = Object.getPrototypeOf(Uint8Array.prototype);
const typedLength = Object.getOwnPropertyDescriptor(typedArrayProto, 'length').get;
const typedTag = Object.getOwnPropertyDescriptor(typedArrayProto, Symbol.toStringTag).get;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** An Error as the native add-on makes it: `message`, and `code` a status name. */
function bindingError(code, message) {
  const error = new Error(message);
  // Defined, not assigned: an assignment would reach setters on the
  // prototype chain.
  defineProperty(error, 'code', { value: code, writable: true, enumerable: true, configurable: true });
  return error;
}

// The exception raised while a value was described, as the native add-on
// throws it: itself when it is an Error, else an Error carrying its text.
function raised(exception) {
  if (exception instanceof Error) return exception;
  let text = 'JavaScript exception';
  try {
    text = String(exception);
  } catch {
    // Its own toString threw; that one is not reported.
  }
  return bindingError('GenericFailure', text);
}

// A step of the description that the host refuses (a text that is not a
// string); the refusal is what is thrown.
class Refused {
  constructor(message) {
    this.message = message;
  }
}

function cutToLimit(text) {
  const bytes = encoder.encode(text);
  if (bytes.length <= DESCRIPTION_LIMIT) return text;
  let at = DESCRIPTION_LIMIT;
  while (at > 0 && (bytes[at] & 0xc0) === 0x80) at--;
  return `${decoder.decode(bytes.subarray(0, at))}\u2026`;
}

function constructorName(value, fallback) {
  try {
    const ctor = value.constructor;
    if (typeof ctor === 'function') {
      const name = ctor.name;
      if (typeof name === 'string' && name.length > 0 && encoder.encode(name).length + 1 < 64) return name;
    }
  } catch {
    // Nothing raised here is reported.
  }
  return fallback;
}

function longList(value) {
  if (isView(value) && typedTag.call(value) !== undefined) {
    const length = typedLength.call(value);
    if (length <= DESCRIPTION_LIMIT / MIN_TYPED_ELEMENT_TEXT) return undefined;
    return `${constructorName(value, typedTag.call(value))}(${length})`;
  }
  if (!isArray(value)) return undefined;
  const length = value.length;
  if (length <= DESCRIPTION_LIMIT / MIN_ARRAY_ELEMENT_TEXT) return undefined;
  return `Array(${length})`;
}

function describe(value) {
  switch (typeof value) {
    case 'undefined':
      return 'Undefined';
    case 'string':
      return 'String';
    case 'symbol':
      return 'Symbol';
    case 'boolean':
      return `Boolean ${value} `;
    case 'number':
      return `Number ${String(value)} `;
    case 'object': {
      if (value === null) return 'Null';
      const list = longList(value);
      if (list !== undefined) return `Object ${list}`;
      const json = stringify(value);
      if (typeof json !== 'string') throw new Refused('Failed to read the text that JSON.stringify returned');
      return `Object ${cutToLimit(json)}`;
    }
    case 'function': {
      const name = value.name;
      if (typeof name !== 'string') throw new Refused('Failed to read a function name');
      return `function ${name === '' ? 'anonymous' : cutToLimit(name)}(..) `;
    }
    default:
      return 'Unknown';
  }
}

/** The path argument: the string itself, or the Error to throw. */
function pathArgument(value) {
  if (typeof value === 'string') return value;
  let description;
  try {
    description = describe(value);
  } catch (e) {
    return e instanceof Refused ? bindingError('StringExpected', e.message) : raised(e);
  }
  return bindingError('StringExpected', CONVERT_VALUE_PREFIX + description + CONVERT_SUFFIX);
}

/** The bytes of a Buffer argument (any view of bytes), or the Error to throw. */
function bufferArgument(value) {
  const type = typeof value;
  // The host refuses a reference to a value that is not an object.
  if (value === null || (type !== 'object' && type !== 'function' && type !== 'symbol')) {
    return bindingError('InvalidArg', 'Failed to create reference from Buffer');
  }
  if (!isView(value)) return bindingError('InvalidArg', 'Failed to get Buffer pointer and length');
  return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

module.exports = { bindingError, pathArgument, bufferArgument };
