// bench_phases [REPEAT]
// Times, inside one process and with the launcher's own code, each step that the
// launcher takes before it starts the child: the launch plan (own path and link
// walk), the environment list, the final block, the arguments and the child's
// command line; and what the windowless launcher adds once the child has started,
// ending the start-up pointer (which loads user32.dll). Put it where the launcher
// would be and run it with the environment and arguments under test: the figures
// then show what the launcher itself adds.
// Prints, in microseconds, each step's first run (the launcher's case: it takes
// every step once, in a fresh process) and the median and least of REPEAT runs.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "child_env_win.h"
#include "child_process.h"
#include "child_process_win.h"
#include "layout_win.h"

namespace {

double now_us() {
  static const double ticks_per_us = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1e6;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / ticks_per_us;
}

struct Step {
  const char* name;
  std::vector<double> us;
};

void print(Step& step) {
  const double first = step.us.front();
  std::sort(step.us.begin(), step.us.end());
  std::printf("%s first_us=%.1f median_us=%.1f min_us=%.1f\n", step.name, first, step.us[step.us.size() / 2],
              step.us.front());
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = std::max(argc > 1 ? std::atoi(argv[1]) : 20, 1);
  Step plan_step{"launch_plan", {}};
  Step environment_step{"environment_list", {}};
  Step block_step{"environment_block", {}};
  Step arguments_step{"arguments", {}};
  Step command_line_step{"child_command_line", {}};
  Step feedback_step{"windowless_start_feedback", {}};
  // Stands for a child that has ended: the message wait's own cost, and no wait.
  const HANDLE ended_child = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  std::size_t sizes = 0;
  for (int i = 0; i < repeat; ++i) {
    double start = now_us();
    const Result<LaunchPlan> plan = make_launch_plan();
    double end = now_us();
    plan_step.us.push_back(end - start);
    if (!plan.ok()) {
      return 1;
    }

    start = now_us();
    const ChildEnvironment environment = make_child_environment(plan.value());
    end = now_us();
    environment_step.us.push_back(end - start);

    start = now_us();
    const std::wstring block = child_environment_block(environment.list);
    end = now_us();
    block_step.us.push_back(end - start);

    start = now_us();
    const ArgumentList arguments = launcher_arguments(GetCommandLineW());
    end = now_us();
    arguments_step.us.push_back(end - start);

    start = now_us();
    const std::wstring command_line = child_command_line(plan.value(), arguments);
    end = now_us();
    command_line_step.us.push_back(end - start);
    start = now_us();
    wait_reading_messages(ended_child);
    end = now_us();
    feedback_step.us.push_back(end - start);
    sizes = environment.list.inherited.size() + block.size() + command_line.size();
  }
  for (Step* step : {&plan_step, &environment_step, &block_step, &arguments_step, &command_line_step, &feedback_step}) {
    print(*step);
  }
  return sizes > 0 ? 0 : 1;
}
