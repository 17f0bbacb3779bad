#pragma once
// Child processes: the supervised core, helper programs the host waits for (dialogs, the default
// browser opener), and programs it starts and lets go (the browser window).
//
// Every child gets the host's environment, the null device as standard input (unless it is given
// held input), output and error, and no other open descriptor of the host (the preview listener
// must never outlive the host in a child).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct ProcessCommand {
  ProcessCommand() = default;
  ProcessCommand(std::filesystem::path program, std::vector<std::string> arguments = {},
              std::filesystem::path workingDirectory = {}, bool searchPath = false)
      : program(std::move(program)), arguments(std::move(arguments)),
        workingDirectory(std::move(workingDirectory)), searchPath(searchPath) {}

  std::filesystem::path program;
  std::vector<std::string> arguments;       // after the program name
  std::filesystem::path workingDirectory;   // empty: the host's own
  bool searchPath = false;                  // look a bare program name up on PATH
  // When set, the child's standard input is a pipe that starts with these bytes (at most 4096) and
  // stays open while the parent holds the Process (any copy of it) and lives: the child sees its
  // input end only once the parent has let go of it or ended, whatever the cause. No other child
  // inherits the parent's end. Only Process::start takes it.
  std::optional<std::string> heldInput;
};

// How a process ended.
struct ExitStatus {
  int code = 0;    // the exit code, when it ended by itself
  int signal = 0;  // the signal that ended it, else 0

  bool success() const { return signal == 0 && code == 0; }
  // The system's wording: "exit status 3", "signal: killed".
  std::string text() const;
};

class Process {
 public:
  // Starts the program; fails with the system's error when it cannot be started (missing, not
  // executable, not a program).
  static korvel::Result<Process> start(const ProcessCommand& command);

  // Blocks until the process has ended and returns how; later calls return the same status.
  ExitStatus wait();
  // Waits at most limit; nullopt when the process is still running then.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
  // Forced termination. Safe from any thread, also while another thread waits, and harmless once
  // the process has ended.
  void kill();

  // Closes the parent's end of the held input: the child sees the end of its input.
  void closeInput();

  int id() const;

  // Leaves the process running and unwaited: the caller must wait for it (or let it go with
  // release) before dropping the last copy.
  Process() = default;

  // Waits for the process in the background so that it leaves nothing behind when it ends.
  void release();

  struct State;

 private:
  friend korvel::Result<void> startDetached(const ProcessCommand& command);

  std::shared_ptr<State> state_;
};

// Whether the current user may start the file as a program (on systems with a run permission).
bool isRunnable(const std::filesystem::path& program);

// Starts a program and lets it go: the host neither waits for it nor keeps a handle, and the
// program leaves nothing behind in the host when it ends. Fails when it cannot be started.
korvel::Result<void> startDetached(const ProcessCommand& command);

// The child's side of held input. readInputLine reads standard input up to the first line feed
// (not returned), at most limit bytes, and nothing beyond it; it fails when the input ends first,
// runs over the limit, or is a terminal (nobody hands a secret over a terminal).
korvel::Result<std::string> readInputLine(std::size_t limit);
// Calls gone, once, on a thread of its own, when standard input ends: the parent has let go of it
// or has ended.
void whenInputEnds(std::function<void()> gone);

}  // namespace platform
