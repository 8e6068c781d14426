# One-word commands over CMake; the build logic lives in CMakeLists.txt.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

# The package's check runs in `make test` wherever the Debian tools are.
HAVE_DPKG := $(shell command -v dpkg-deb 2>/dev/null)

.PHONY: all deps build test test-asan run bench fuzz clean package package-check format format-check

all: build

deps:
	@tools/install-packages.sh packages.txt

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The Qt-free libraries and their tests again under ASan + UBSan (clang),
# then every test of the normal build, whose summary comes last.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	    -DDOTMOSAIC_SANITIZE=ON -DDOTMOSAIC_WITH_APP=OFF -DDOTMOSAIC_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: build test-asan format-check $(if $(HAVE_DPKG),package-check)
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# build/dotmosaic_VERSION_ARCH.deb from the install() rules.
package: build
	cd $(BUILD) && cpack -G DEB

# Builds the package, then checks what it holds and that its files are valid.
package-check: package
	@tools/check-package.sh $(BUILD)

# Rewrites the C++ sources to .clang-format; format-check only lists strays.
format: deps
	@tools/format.sh

format-check: deps
	@tools/format.sh --check

run: build
	@tools/run-window.sh $(BUILD)/bin/dotmosaic

bench: build
	@bench/run.sh $(BUILD)

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DDOTMOSAIC_SANITIZE=ON -DDOTMOSAIC_FUZZ=ON -DDOTMOSAIC_WITH_APP=OFF -DDOTMOSAIC_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
