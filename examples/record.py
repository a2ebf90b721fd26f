#!/usr/bin/env python3
"""record.py: a parent application in Python, as a speech-recognition tool
would start the two programs. It records what the machine plays (oskelt) and
the microphone (pindrel) side by side, each into a WAV file, passes their
diagnostic lines on, ends both with SIGTERM and checks that each left with
status 0. Python 3.11 or later, standard library only.

  python3 record.py [--oskelt PATH] [--pindrel PATH] [--rate HZ] [--uid UID] SECONDS SYSTEM.wav MIC.wav

PATH defaults to the program's name, found in PATH; HZ is oskelt's rate
(default 16000; pindrel always records at 16000 Hz); UID names the
microphone, as "pindrel --list" shows it (default: the default input).
"""

import argparse
import asyncio
import os
import re
import signal
import sys
import wave

CHUNK_BYTES = 65536


def terminate(child):
    try:
        child.send_signal(signal.SIGTERM)
    except ProcessLookupError:
        pass  # it has ended already: its status tells why


def explain(name, status, last_line):
    """What a failed end means, for a person rather than a program. The lines
    and statuses are those of the guide for parent applications."""
    if status == -signal.SIGPIPE:
        return f"{name} was stopped because its audio pipe closed"
    if status < 0:
        return f"{name} was stopped by the signal {signal.Signals(-status).name}"
    reason = re.sub(r"^\[\w+\] (错误: )?", "", last_line)
    cases = [
        (r"cannot connect to the audio server: (.*)|AudioQueueNewInput 失败 -6$",
         lambda m: f"{name} could not reach the audio server{f' ({m[1]})' if m[1] else ''}. "
                   "Is PulseAudio or PipeWire running in this session?"),
        (r"^设置设备失败", lambda m: f'{name} could not find the chosen microphone. Pick one from "pindrel --list".'),
        (r"^没有找到显示器$", lambda m: f"{name} found no audio output to record from."),
        (r"^sample rate (-?\d+) Hz is outside",
         lambda m: f"{name} cannot record at {m[1]} Hz: choose a rate from 1 to 384000."),
        (r"^写入标准输出失败:? (.*)", lambda m: f"{name} could not hand over its audio: {m[1]}."),
        (r"^(AudioQueueStart|AllocateBuffer) 失败",
         lambda m: f"{name} could not start recording: the audio server refused or went away."),
    ]
    for pattern, say in cases:
        m = re.search(pattern, reason)
        if m:
            return say(m)
    return f"{name} stopped with status {status}" + (f": {last_line}" if last_line else " and no message")


async def pass_on_lines(stream, seen):
    """The diagnostic lines, passed on as they come; the last one tells why a
    program ended early."""
    async for raw in stream:
        line = raw.decode("utf-8", errors="replace").rstrip("\n")
        print(line, file=sys.stderr, flush=True)
        seen.append(line)


async def record(name, path, args, rate, seconds, wav_path):
    """Starts one program and writes exactly `seconds` of its PCM into a WAV
    file. Returns None on success, or a sentence saying what went wrong."""
    wanted = round(seconds * rate) * 2
    try:
        # The child gets SIGPIPE back at its default action (Popen's
        # restore_signals), as from a shell.
        child = await asyncio.create_subprocess_exec(path, *args, stdin=asyncio.subprocess.DEVNULL,
                                                     stdout=asyncio.subprocess.PIPE,
                                                     stderr=asyncio.subprocess.PIPE)
    except OSError as error:
        return f"cannot start {name} ({path}): {error.strerror or error}"

    lines = []
    stderr_reader = asyncio.create_task(pass_on_lines(child.stderr, lines))
    timed_out = False

    def stop_late():
        nonlocal timed_out
        timed_out = True
        terminate(child)

    # Generous: connecting takes a moment, and the audio comes at its own pace.
    deadline = asyncio.get_running_loop().call_later(seconds + 15, stop_late)
    written = 0
    with wave.open(wav_path, "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(rate)
        # Read to the end, also after SIGTERM: a program blocked on a full
        # pipe must be able to leave.
        while chunk := await child.stdout.read(CHUNK_BYTES):
            if written >= wanted:
                continue
            part = chunk[:wanted - written]
            wav.writeframesraw(part)
            written += len(part)
            if written == wanted:
                terminate(child)  # the orderly end: status 0, no line
    # Closing the wave writer above wrote the header's lengths.
    status = await child.wait()
    await stderr_reader
    deadline.cancel()

    last_line = lines[-1] if lines else ""
    failure = None
    if timed_out:
        failure = f"{name} delivered {written} of {wanted} bytes in {seconds + 15:g} s; it was stopped"
    elif written < wanted:
        failure = explain(name, status, last_line)  # it ended on its own
    elif status != 0:
        failure = f"{name} did not stop cleanly: {explain(name, status, last_line)}"
    if failure:
        os.unlink(wav_path)
    return failure


def parse_arguments():
    parser = argparse.ArgumentParser(prog="record.py", description="Records system audio and the microphone "
                                     "into two WAV files.")
    parser.add_argument("--oskelt", default="oskelt", metavar="PATH")
    parser.add_argument("--pindrel", default="pindrel", metavar="PATH")
    parser.add_argument("--rate", type=int, default=16000, metavar="HZ")
    parser.add_argument("--uid", default=None)
    parser.add_argument("seconds", type=float, metavar="SECONDS")
    parser.add_argument("system_wav", metavar="SYSTEM.wav")
    parser.add_argument("mic_wav", metavar="MIC.wav")
    options = parser.parse_args()
    if not 0 < options.seconds <= 3600 or not 1 <= options.rate <= 384000:
        parser.error("SECONDS must be above 0 and at most 3600, HZ from 1 to 384000")
    return options


async def main():
    options = parse_arguments()
    failures = await asyncio.gather(
        record("oskelt", options.oskelt, ["--rate", str(options.rate)], options.rate, options.seconds,
               options.system_wav),
        record("pindrel", options.pindrel, [] if options.uid is None else ["--uid", options.uid], 16000,
               options.seconds, options.mic_wav))
    failures = [failure for failure in failures if failure is not None]
    for failure in failures:
        print(f"record.py: recording failed: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"record.py: {options.seconds:g} s of system audio in {options.system_wav}, "
          f"of the microphone in {options.mic_wav}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
