#pragma once

#include <string>
#include <vector>

// korv's commands over the program's core: discovery, the pushes, the renderer controls,
// the media server and the playlists.
namespace cli {

// Runs the command the arguments (those after the program's name, as the system passes
// them) ask for, printing to the console; returns the exit status (cli::Exit).
int runKorv(const std::vector<std::string>& arguments);

}  // namespace cli
