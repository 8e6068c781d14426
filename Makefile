# One-word commands over CMake; the build logic lives in CMakeLists.txt.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

PACKAGE_OUT ?= $(BUILD)/package

# The package's check runs in `make test` wherever the Debian tools are.
HAVE_DPKG := $(shell command -v dpkg-buildpackage 2>/dev/null || command -v dpkg 2>/dev/null)

.PHONY: all deps deps-run deps-test deps-format deps-package build programs test test-asan run bench fuzz clean \
	package package-check test-package-check format format-check

all: build

# Each target installs what it needs: the build its own list, the others theirs.
deps:
	@tools/install-packages.sh packages.txt

deps-run:
	@tools/install-packages.sh packages-run.txt

deps-test: deps
	@tools/install-packages.sh packages-test.txt packages-run.txt

deps-format:
	@tools/install-packages.sh packages-format.txt

deps-package:
	@tools/install-packages.sh --build-depends packages-package.txt

# The project's own build treats warnings as errors; a package build does not,
# so that a newer compiler's new warnings never stop one.
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOTMOSAIC_WERROR=ON $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The two programs and what they load (the format modules), without the tests
# and benchmarks that `make build` adds.
PROGRAMS := dotmosaic dotmosaic-convert dotmosaic-heif dotmosaic-tiff
programs: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# The Qt-free libraries and their tests again under ASan + UBSan (clang),
# then every test of the normal build, whose summary comes last.
test-asan: deps-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	    -DDOTMOSAIC_SANITIZE=ON -DDOTMOSAIC_WITH_APP=OFF -DDOTMOSAIC_BENCH=OFF -DDOTMOSAIC_BROWSER_TESTS=OFF -DDOTMOSAIC_WAYLAND_TESTS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: deps-test build test-asan format-check $(if $(HAVE_DPKG),test-package-check)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The Debian packages, built by dpkg-buildpackage from debian/ in a copy of
# the tree: build/package/dotmosaic_VERSION_ARCH.deb (the window) and
# build/package/dotmosaic-convert_VERSION_ARCH.deb (the converter).
# DEB_BUILD_OPTIONS=nocheck leaves out the tests.
package: deps-package
	@JOBS=$(JOBS) tools/build-package.sh $(PACKAGE_OUT)

# Builds the packages (with their tests) unless both in $(PACKAGE_OUT) are
# newer than every file of the tree, then runs lintian and checks what they
# hold and that their files are valid.
package-check: deps-package
	@JOBS=$(JOBS) tools/build-package.sh --reuse $(PACKAGE_OUT)
	@tools/check-package.sh $(PACKAGE_OUT)

# The same check inside `make test`, whose own runs are the tests: the
# packages are built without running them again.
test-package-check: export DEB_BUILD_OPTIONS := nocheck $(DEB_BUILD_OPTIONS)
test-package-check: package-check

# Rewrites the C++ sources to .clang-format; format-check only lists strays.
format: deps-format
	@tools/format.sh

format-check: deps-format
	@tools/format.sh --check

# The display is checked before anything is built.
run:
	@tools/run-window.sh --check
	@$(MAKE) --no-print-directory deps-run programs
	@tools/run-window.sh $(BUILD)/bin/dotmosaic

bench: build
	@bench/run.sh $(BUILD)

fuzz: deps-test
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DDOTMOSAIC_SANITIZE=ON -DDOTMOSAIC_FUZZ=ON -DDOTMOSAIC_WITH_APP=OFF -DDOTMOSAIC_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
