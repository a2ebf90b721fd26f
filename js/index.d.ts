import { Readable } from 'node:stream';

/** Where to find a program and what environment it runs in. */
export interface ProgramOptions {
  /** The file to start, e.g. `/usr/bin/oskelt`; before `OSKELT_BINARY` / `PINDREL_BINARY`, the bundled copy and `PATH`. */
  binary?: string;
  /** The child's environment (default `process.env`): it must reach the audio server. */
  env?: NodeJS.ProcessEnv;
}

export interface CaptureOptions extends ProgramOptions {
  /** Aborting it stops the capture as `stop()` does. */
  signal?: AbortSignal;
  /**
   * Milliseconds without the start line, or without PCM while the consumer reads, after which the
   * child is taken for dead, stopped, and the stream fails with `STALLED`. Default 5000; 0 turns it off.
   */
  stallTimeout?: number;
}

export interface SystemAudioOptions extends CaptureOptions {
  /** Sample rate of the PCM, 1 to 384000 (default 16000). */
  rate?: number;
  /** How many channels to ask of the server, 1 to 32 (default 1); they are mixed down to one. */
  channels?: number;
}

export interface MicrophoneOptions extends CaptureOptions {
  /** The input's UID, as `listInputs()` gives it; default: the default input, followed as it changes. */
  uid?: string;
}

export interface QueryOptions extends ProgramOptions {
  /** Milliseconds until the query is killed and rejects with `TIMEOUT` (default 10000). */
  timeout?: number;
}

/** The PCM stream's format, from the start line: always s16le mono. */
export interface Start {
  rate: number;
  /** The channels asked of the server (oskelt), mixed down to one. */
  channels: number;
}

/** The format the server delivers (oskelt: 32-bit float, flags 0x29) or that pindrel records in (16-bit). */
export interface Format {
  rate: number;
  channels: number;
  bits: number;
  flags?: number;
}

export type LineCode =
  | 'NO_SERVER' | 'SERVER_GONE' | 'NO_OUTPUT' | 'OUTPUT_GONE' | 'RECORDING_REFUSED' | 'WRITE_FAILED'
  | 'RATE_NOT_A_NUMBER' | 'CHANNELS_NOT_A_NUMBER' | 'UNKNOWN_ARGUMENT' | 'RATE_OUT_OF_RANGE' | 'CHANNELS_OUT_OF_RANGE'
  | 'PARENT_GONE' | 'FAILED' | 'NO_DEVICE' | 'BUFFER_FAILED';

export type ErrorCode =
  | LineCode
  | 'BINARY_NOT_FOUND' | 'SPAWN_FAILED' | 'KILLED' | 'EXITED' | 'STALLED' | 'STOPPED' | 'TIMEOUT' | 'BAD_OUTPUT';

export class ProgramError extends Error {
  name: 'ProgramError';
  program: 'oskelt' | 'pindrel';
  code: ErrorCode;
  /** The exit status; null when a signal ended the child or it never ran. */
  status: number | null;
  signal: NodeJS.Signals | null;
  /** The program's line on standard error, exactly as written, or null. */
  line: string | null;
  /** From the line, where it has them. */
  reason?: string;
  number?: number;
  output?: string;
  argument?: string;
  rate?: number;
  channels?: number;
}

export interface Capture extends Readable {
  readonly pid: number | undefined;
  /** Resolves with the start line's fields; rejects with the error that ended the capture before it started. */
  started(): Promise<Start>;
  /** SIGTERM; resolves once the child has ended. The stream ends when what it delivered has been read. */
  stop(): Promise<void>;

  on(event: 'start', listener: (start: Start) => void): this;
  on(event: 'format', listener: (format: Format) => void): this;
  on(event: 'device', listener: (device: { uid: string }) => void): this;
  on(event: 'line', listener: (line: string) => void): this;
  on(event: 'error', listener: (error: ProgramError) => void): this;
  on(event: 'data', listener: (pcm: Buffer) => void): this;
  on(event: 'end' | 'close' | 'pause' | 'resume' | 'readable', listener: () => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  once(event: 'start', listener: (start: Start) => void): this;
  once(event: 'format', listener: (format: Format) => void): this;
  once(event: 'device', listener: (device: { uid: string }) => void): this;
  once(event: 'line', listener: (line: string) => void): this;
  once(event: 'error', listener: (error: ProgramError) => void): this;
  once(event: 'data', listener: (pcm: Buffer) => void): this;
  once(event: 'end' | 'close' | 'pause' | 'resume' | 'readable', listener: () => void): this;
  once(event: string | symbol, listener: (...args: any[]) => void): this;
}

export interface Input {
  /** The description, for people. */
  name: string;
  /** The server's name for the input, for `microphone({ uid })`. */
  uid: string;
}

export type Route = 'speaker' | 'headphones' | 'bluetooth' | 'usb' | 'unknown';

/** What the machine plays (oskelt), as s16le mono PCM. */
export function systemAudio(options?: SystemAudioOptions): Capture;
/** A microphone (pindrel), as s16le mono PCM at 16000 Hz. */
export function microphone(options?: MicrophoneOptions): Capture;
/** The inputs, from `pindrel --list`; empty with no input or no server. */
export function listInputs(options?: QueryOptions): Promise<Input[]>;
/** The kind of the default output, from `pindrel --route`. */
export function outputRoute(options?: QueryOptions): Promise<Route>;

declare const api: {
  systemAudio: typeof systemAudio;
  microphone: typeof microphone;
  listInputs: typeof listInputs;
  outputRoute: typeof outputRoute;
  ProgramError: typeof ProgramError;
};
export default api;
