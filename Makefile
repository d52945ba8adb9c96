# The two commands of the README. Everything else is plain CMake presets.

.PHONY: run test build setup

setup:
	scripts/setup

build: setup
	cmake --preset dev
	cmake --build --preset dev

run: build
	build/dev/tessolin-installer

test: build
	ctest --preset dev
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
