# The two commands of the README. Everything else is plain CMake presets.

.PHONY: run test build setup

setup:
	scripts/setup

build: setup
	cmake --preset dev
	cmake --build --preset dev

# Until the window exists, running the program means asking the registry for
# the prerequisite checks.
run: build
	build/dev/tessolin-invoke check_all_prereqs

test: build
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
