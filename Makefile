# Entry points: `make play`, `make test`, `make bench`, `make fuzz`, `make soak`, `make install`,
# `make deb`, `make web`, `make web-serve`. Each installs what is missing first.
# CI=1 (set by .ci/run) turns warnings into errors.

JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
DEBUG_DIR   ?= build/debug
RELEASE_DIR ?= build/release
BENCH_DIR   ?= build/bench
FUZZ_DIR    ?= build/fuzz
TSAN_DIR    ?= build/tsan
MEMCHECK_DIR ?= build/memcheck
MONKEY_DIR  ?= build/monkey
# Games the monkey of make test plays.
MONKEY_SEEDS ?= 40
# Seconds each fuzz target runs; FUZZ_TARGETS picks some of them (all when empty).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
# Seconds of wall time the monkey soak plays games for.
SOAK_SECONDS ?= 600
WERROR      := $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
# Where `make install` puts the game (DESTDIR, when set, is put in front of it).
PREFIX      ?= /usr/local
# The web build: the site `make web` gathers, the libraries it builds for it (from Debian's
# sources), and the port `make web-serve` serves it on.
WEB_DIR     ?= build/web
WEB_LIBS_DIR ?= build/web-libs
WEB_PORT    ?= 8151
# Where `make deb` builds, and where it leaves the package.
DEB_BUILD_DIR ?= build/deb
DEB_DIR     ?= build

.PHONY: all deps build release play test test-asan test-tsan test-memcheck test-monkey test-web bench fuzz soak clean \
        install uninstall deb deb-check icons web web-deps web-serve

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(DEBUG_DIR) -j $(JOBS)

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target qx5151

# With a display the game opens in a window; without one (neither DISPLAY nor
# WAYLAND_DISPLAY) it plays itself and renders to out/.
play: release
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "$(RELEASE_DIR)/bin/qx5151 $(ARGS)"; \
	  $(RELEASE_DIR)/bin/qx5151 $(ARGS); \
	else \
	  echo "No display: the game plays itself and renders to out/ (make play ARGS=... adds options)."; \
	  echo "$(RELEASE_DIR)/bin/qx5151 --render out --overwrite --autoplay --seed 1 $(ARGS)"; \
	  SDL_VIDEODRIVER=$${SDL_VIDEODRIVER:-offscreen} $(RELEASE_DIR)/bin/qx5151 --render out --overwrite --autoplay --seed 1 $(ARGS); \
	fi

# The one test command, in five steps: the whole suite under AddressSanitizer and UBSan, the
# tests that run more than one thread (label `threads`) under ThreadSanitizer, an autoplayed
# render under Valgrind's memcheck, the monkey's forty games in an optimised build, and the web
# build in a real browser. Every step runs; then the make fails if any step did, naming those
# that failed. Each step can also be run alone.
test: deps
	@failed=""; \
	for step in test-asan test-tsan test-memcheck test-monkey test-web; do \
	  echo "==== make test: $$step"; \
	  $(MAKE) --no-print-directory $$step || failed="$$failed $$step"; \
	done; \
	if [ -n "$$failed" ]; then echo "==== make test: FAILED:$$failed" >&2; exit 1; fi; \
	echo "==== make test: all steps passed (test-asan test-tsan test-memcheck test-monkey test-web)"

test-asan: build
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)

# One test at a time: the live runs keep real time and are checked against the clock.
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=thread -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target threads_tests
	scripts/run-tsan $(TSAN_DIR)

test-memcheck: deps
	cmake -S . -B $(MEMCHECK_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE= -DQX_BUILD_TESTS=OFF -DQX_BUILD_EXAMPLES=OFF -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(MEMCHECK_DIR) -j $(JOBS) --target qx5151
	scripts/run-memcheck $(MEMCHECK_DIR)/bin/qx5151

# The monkey for SOAK_SECONDS: games of random keys checked on every frame, each finished by the
# autoplayer, on new seeds, one player per job; in the sanitized build, so that memory faults are
# caught too, and drawn in full. Each prints one line a seed.
soak: deps
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(DEBUG_DIR) -j $(JOBS) --target game_monkey_soak
	SOAK_SECONDS=$(SOAK_SECONDS) FIRST_SEED=1000 scripts/run-monkey $(DEBUG_DIR)/bin/game_monkey_soak $(JOBS)

# make test's monkey: MONKEY_SEEDS games, each 95 s of random keys and then the autoplayer to
# the game-over screen (more than two minutes of game), checked on every frame. Optimised and
# unsanitized, and with OpenGL asked to fill no pixels (every call is still made; the checks read
# the game record, never the picture), where a frame costs well under a millisecond; the
# sanitized suite plays a few shorter games drawn in full.
test-monkey: deps
	cmake -S . -B $(MONKEY_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_SANITIZE= -DQX_BUILD_EXAMPLES=OFF -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(MONKEY_DIR) -j $(JOBS) --target game_monkey_soak
	SOAK_RANDOM_SECONDS=95 SOAK_RASTERIZE=0 scripts/run-monkey $(MONKEY_DIR)/bin/game_monkey_soak $(JOBS) $(MONKEY_SEEDS)

# The game for the browser in $(WEB_DIR): the page, qx5151.js, qx5151.wasm and qx5151.data,
# ready for any static web host. Emscripten and chromium are installed here (and by make test),
# never by make play.
web: web-deps
	scripts/build-web-libs $(WEB_LIBS_DIR)
	NODE_PATH=/usr/share/nodejs cmake --preset web -DQX_WEB_LIBS=$(abspath $(WEB_LIBS_DIR))/prefix \
	  -DQX_WEB_SITE=$(abspath $(WEB_DIR)) -DQX_WERROR=$(WERROR)
	NODE_PATH=/usr/share/nodejs cmake --build --preset web -j $(JOBS)
	@echo "web build: $(WEB_DIR)/ (make web-serve serves it; any static web host does)"

web-deps:
	@scripts/install-deps --web

web-serve: web
	@echo "QX.5151 in the browser: http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the server)"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB_DIR) $(WEB_PORT)

# The web build in the system's chromium (tests/web): a key, a whole game with its sound and its
# score across a reload, and a recorded game's frames against the native program's render.
test-web: web build
	scripts/test-web $(WEB_DIR) $(DEBUG_DIR)/bin/qx5151

# The benchmarks, then a frame of the web build against the same frame of the bench build's
# program (bench/web_frame.py).
bench: deps web
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@status=0; scripts/run-benchmarks $(BENCH_DIR)/bench-bin || status=1; \
	  scripts/bench-web $(WEB_DIR) $(BENCH_DIR)/bin/qx5151 || status=1; exit $$status

# libFuzzer programs built with clang; crashes and new inputs stay under $(FUZZ_DIR).
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQX_FUZZ=ON -DQX_BUILD_TESTS=OFF -DQX_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The Release program with its data, desktop entry, icons, metainfo, manual page and documents,
# and the framework's kit for demos (headers, static libraries, CMake package, qx5151.pc); the
# build folder's install_manifest.txt lists every file, for `make uninstall`.
install: release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kit
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

uninstall:
	@if [ ! -f $(RELEASE_DIR)/install_manifest.txt ]; then \
	  echo "make uninstall: $(RELEASE_DIR)/install_manifest.txt is missing: nothing was installed from $(RELEASE_DIR)" >&2; \
	  exit 1; \
	fi
	cmake --build $(RELEASE_DIR) --target uninstall

# The Debian packages of a Release build of its own: the game, whose program goes to /usr/games
# as Debian wants of games and whose dependencies dpkg-shlibdeps finds,
# $(DEB_DIR)/qx5151_<version>_<arch>.deb; and the kit, $(DEB_DIR)/qx5151-dev_<version>_<arch>.deb,
# whose libraries go to the architecture's own folder under /usr/lib.
deb: deps
	cmake -S . -B $(DEB_BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF \
	  -DQX_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_BINDIR=games \
	  -DCMAKE_INSTALL_LIBDIR=lib/$(shell dpkg-architecture -qDEB_HOST_MULTIARCH) $(CMAKE_FLAGS)
	cmake --build $(DEB_BUILD_DIR) -j $(JOBS)
	cpack --config $(DEB_BUILD_DIR)/CPackConfig.cmake -B $(DEB_DIR)
	@rm -rf $(DEB_DIR)/_CPack_Packages

# Builds the packages, then lists them, checks their files and control fields, runs lintian
# (errors fail), the packaged program, and cmake and pkg-config on the packaged kit. Not part
# of `make test`.
deb-check: deb
	scripts/check-deb $(DEB_DIR)

# Draws the icons in dist/icons again (after a change to the game's look).
icons: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=$(WERROR) -DQX_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target make_icon
	$(RELEASE_DIR)/bin/make_icon dist/icons/hicolor

clean:
	rm -rf build
