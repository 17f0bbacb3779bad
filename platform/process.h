#pragma once
// Child processes: the supervised core, helper programs the host waits for (dialogs, the default
// browser opener), and programs it starts and lets go (the browser window).
//
// Every child gets the host's environment, the null device as standard input, output and error,
// and no other open descriptor of the host (the preview listener must never outlive the host in a
// child).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/error.h"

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
  static net::Result<Process> start(const ProcessCommand& command);

  // Blocks until the process has ended and returns how; later calls return the same status.
  ExitStatus wait();
  // Waits at most limit; nullopt when the process is still running then.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
  // Forced termination. Safe from any thread, also while another thread waits, and harmless once
  // the process has ended.
  void kill();

  int id() const;

  // Leaves the process running and unwaited: the caller must wait for it (or let it go with
  // release) before dropping the last copy.
  Process() = default;

  // Waits for the process in the background so that it leaves nothing behind when it ends.
  void release();

  struct State;

 private:
  friend net::Result<void> startDetached(const ProcessCommand& command);

  std::shared_ptr<State> state_;
};

// Whether the current user may start the file as a program (on systems with a run permission).
bool isRunnable(const std::filesystem::path& program);

// Starts a program and lets it go: the host neither waits for it nor keeps a handle, and the
// program leaves nothing behind in the host when it ends. Fails when it cannot be started.
net::Result<void> startDetached(const ProcessCommand& command);

}  // namespace platform
