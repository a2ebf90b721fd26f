// The loop of a recording that outlives the graph under it, whichever server
// is under it: it chooses a source from the server's state, opens a stream on
// it, chooses again when the state changes, tries again a cadence later when
// a stream ends or cannot be opened, and records nothing while the server is
// gone, choosing again once it is back. Each back end drives it: it turns its
// server's events into the inputs below and carries out the actions its
// Driver is asked for. Plain logic, checked with a scripted driver.
//
//   reading     the server's state is asked for; a change meanwhile has it
//       |       asked again once this answer is in.
//       | the choice names a source; none: nothing until the state changes
//   opening     a stream on it, not ready yet.
//       | ready
//   recording   until the state names another source (opening), or the
//               stream ends or its open fails: retry one cadence later.
//   From any of them, the server gone: nothing recorded until it is back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/recording.h"
#include "platform/server_snapshot.h"

namespace audio {

class RecordingLoop {
 public:
  // How long a recording waits before it tries again, whatever failed: a
  // session manager links a new device within it, and a lost server is
  // asked for no more often.
  static constexpr std::int64_t retryUs = 300000;

  struct Driver {
    virtual std::int64_t nowUs() const = 0;
    // A stream on source, not ready yet; or why none could be asked for.
    virtual Result<void, Failure> openStream(const std::string& source) = 0;
    // Lets go of the stream, if there is one: no audio comes for now.
    virtual void closeStream() = 0;
    // Asks for the server's state: stateRead() or readFailed() answers, at
    // once or later. False when it cannot even be asked.
    virtual bool readState() = 0;
    // Asks for it again on a later turn, outside the answer just given.
    virtual void readStateSoon() = 0;
    // Makes the lost connection again, unless one is already on its way;
    // false when that cannot even begin.
    virtual bool reconnect() = 0;
    // The one retry timer: retryDue() at atUs, replacing any time set before.
    virtual void armRetry(std::int64_t atUs) = 0;

   protected:
    ~Driver() = default;
  };

  RecordingLoop(Driver& driver, SourceChoice choose) : driver_(driver), choose_(std::move(choose)) {}

  // The start: the state read first, and the first stream on source (none
  // when empty), which the caller waits for; or why it could not be asked for.
  Result<void, Failure> begin(ServerSnapshot state, const std::string& source);
  // The first stream did not become ready: it goes.
  void abandon() { close(); }

  // The server's events.
  void stateChanged();
  void stateRead(ServerSnapshot state);
  void readFailed() { reading_ = false; retryLater(); }
  void streamReady() { opening_ = false; }
  void streamEnded(Failure why);
  void serverGone();
  void serverBack();
  // The retry timer fired.
  void retryDue();
  // Something the state does not yet show will come: read it again a
  // cadence later.
  void retryLater() { driver_.armRetry(driver_.nowUs() + retryUs); }

  const ServerSnapshot& state() const { return state_; }
  const std::string& recorded() const { return source_; }
  bool hasStream() const { return hasStream_; }
  bool opening() const { return hasStream_ && opening_; }
  bool connected() const { return connected_; }
  // Why the last stream ended, if one did since the start.
  const std::optional<Failure>& ended() const { return ended_; }

 private:
  void choose();
  Result<void, Failure> open(const std::string& source);
  void close();

  Driver& driver_;
  const SourceChoice choose_;
  ServerSnapshot state_;  // the state at the last choice
  std::string source_;  // what the stream records
  bool hasStream_ = false;
  bool opening_ = false;
  bool connected_ = true;
  bool reading_ = false;
  bool readAgain_ = false;
  std::optional<Failure> ended_;
};

}  // namespace audio
