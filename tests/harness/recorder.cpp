/*
 * Starts a recording child process in the server's environment, with one of two command lines
 * chosen by the kind of server. Both ask for the same format, rate, channels and latency, so a
 * caller can read either child's stdout alike.
 */
#include "recorder.h"

#include "private_server.h"
#include "pw_cat.h"

#include <vector>

namespace fixture {

std::unique_ptr<ChildProcess> startRecorder(const PrivateServer& server, const std::string& source, int channels,
                                            int rate) {
  if (server.kind() != ServerKind::pipewireAlone) {
    return std::make_unique<ChildProcess>(
        "parec",
        std::vector<std::string>{"--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                                 "--channels=" + std::to_string(channels), "--latency-msec=20", "--device=" + source},
        server.env());
  }
  // A sink's monitor is no node of its own here: pw-record records the sink itself.
  const std::string monitorSuffix = ".monitor";
  // The source "sandbox_out.monitor" becomes the target "sandbox_out" plus the stream.capture.sink
  // property; a source without the suffix is passed on unchanged.
  const bool monitor = source.ends_with(monitorSuffix);
  std::vector<std::string> args{"--target", monitor ? source.substr(0, source.size() - monitorSuffix.size()) : source};
  if (monitor) args.insert(args.end(), {"-P", "{ stream.capture.sink=true }"});
  args.insert(args.end(), {"--rate", std::to_string(rate), "--channels", std::to_string(channels), "--format", "s16",
                           "--latency", "20ms"});
  args.insert(args.end(), pwCatRawArgs().begin(), pwCatRawArgs().end());
  args.push_back("-");
  return std::make_unique<ChildProcess>("pw-record", args, server.env());
}

}  // namespace fixture
