'use strict';

// What every failure reaches the parent as: an Error with the program, a
// `code` to match on, the exit `status` (null when a signal ended it or it
// never ran), the `signal`, and the program's own `line` when it wrote one.
class ProgramError extends Error {
  constructor(message, { program, code, status = null, signal = null, line = null, fields = {}, cause } = {}) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'ProgramError';
    this.program = program;
    this.code = code;
    this.status = status;
    this.signal = signal;
    this.line = line;
    Object.assign(this, fields);
  }
}

module.exports = { ProgramError };
