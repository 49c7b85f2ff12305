# The two commands that matter: `make demo` and `make test`. Both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
DEMO_DIR   ?= demo
PREFIX     ?= /usr/local
# What `make package` needs besides the build: cpack's DEB generator finds the
# programs' dependencies with file, readelf and dpkg-shlibdeps.
PACKAGE_PACKAGES = file binutils dpkg-dev
# Packages the tests need besides the build itself: the window test's, the
# browser test's, the Python readers', the cluster tests' (a one-node Slurm
# cluster, GNU parallel), the package test's and the manual pages' (groff).
TEST_PACKAGES = xvfb xdotool imagemagick chromium chromium-driver python3-selenium python3-pytest python3-numpy python3-pil \
  munge slurmctld slurmd slurm-client parallel groff-base strace $(PACKAGE_PACKAGES)

.PHONY: all deps test-deps build demo test sanitize bench bench-stress fuzz fuzz-run clean install package package-deps format format-check

all: build

deps:
	@tools/install-deps.sh

test-deps:
	@tools/install-deps.sh $(TEST_PACKAGES)

# Configured on every run: the tools the tests look for (python3, groff,
# dpkg-shlibdeps) may have been installed since the last one, as when
# `make demo` came first on a fresh machine.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@mkdir -p $(DEMO_DIR)
	@cp samples/images/coffee.png $(DEMO_DIR)/coffee.png
	$(BUILD)/bin/Ormisk $(DEMO_DIR)/coffee.png </dev/null
	@echo "Boundary map written to $(DEMO_DIR)/coffee_pb_map.jpg"
	@rm -rf $(DEMO_DIR)/hierarchy && mkdir -p $(DEMO_DIR)/hierarchy
	@if [ -x $(BUILD)/bin/TulvaneHierarchy ]; then \
	  $(BUILD)/bin/TulvaneHierarchy --labels samples/segmentations/labels --regions samples/segmentations/regions \
	    --out $(DEMO_DIR)/hierarchy --image coffee </dev/null && \
	  echo "Edge hierarchy written to $(DEMO_DIR)/hierarchy/coffee.edge and coffee.nodamat"; fi
	@# The whole pipeline on the photograph: map, segmentation, edge hierarchy, picture.
	@rm -rf $(DEMO_DIR)/pipeline && mkdir -p $(DEMO_DIR)/pipeline/labels $(DEMO_DIR)/pipeline/regions $(DEMO_DIR)/pipeline/hierarchy
	$(BUILD)/bin/TulvaneSegment $(DEMO_DIR)/coffee.png --labels $(DEMO_DIR)/pipeline/labels \
	  --regions $(DEMO_DIR)/pipeline/regions --image coffee </dev/null
	$(BUILD)/bin/TulvaneHierarchy --labels $(DEMO_DIR)/pipeline/labels --regions $(DEMO_DIR)/pipeline/regions \
	  --out $(DEMO_DIR)/pipeline/hierarchy --image coffee \
	  --render $(DEMO_DIR)/pipeline/coffee_hierarchy.png --photo $(DEMO_DIR)/coffee.png </dev/null
	@echo "Pipeline on $(DEMO_DIR)/coffee.png:"
	@echo "  boundary map           $(DEMO_DIR)/coffee_pb_map.jpg (TulvaneSegment computes the same map in-process)"
	@echo "  segmentation levels    $(DEMO_DIR)/pipeline/labels/coffee/coffee_<t>.label"
	@echo "  region table, corr     $(DEMO_DIR)/pipeline/regions/coffee.region, coffee.corr"
	@echo "  edge hierarchy         $(DEMO_DIR)/pipeline/hierarchy/coffee.edge, coffee.nodamat"
	@echo "  rendered hierarchy     $(DEMO_DIR)/pipeline/coffee_hierarchy.png"

test: test-deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
# A test that fails is run once more: under a heavy load LeakSanitizer's stop
# of every thread at a program's exit now and then fails on a thread that is
# ending (the program then exits 1 after its last line, nothing reported); a
# fault of the code fails both runs.
sanitize: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTOOLCHAIN_SANITIZE=ON -DTOOLCHAIN_BENCHMARKS=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

# The programs, libraries, headers, CMake and pkg-config packages, manual
# pages, Python readers and samples under PREFIX (PREFIX=~/.local needs no root).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package of the whole toolchain, in $(BUILD)/.
package-deps:
	@tools/install-deps.sh $(PACKAGE_PACKAGES)

package: package-deps build
	cd $(BUILD) && cpack -G DEB
	@echo "Debian package written to $$(ls $(BUILD)/ormisk-tulvane_*.deb)"

bench: build
	@for b in $(BUILD)/bin/*_bench; do echo "== $$b"; $$b; done

# Runs of each writing program into one output at once, under load (bench/stress).
bench-stress: build
	@tools/install-deps.sh stress-ng imagemagick
	bench/stress/concurrent_writers.sh -r $${ROUNDS:-1000} -n $${COPIES:-8} -l $${LOAD:-stress-ng} -b $(BUILD)/bin

# libFuzzer targets for the file readers (clang); see fuzz/README.md.
fuzz:
	@tools/install-deps.sh clang libclang-rt-14-dev
	cmake -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS on its seeds (and what earlier runs found).
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = label_reader region_reader corr_reader summary_reader build mat_file
fuzz-run: fuzz
	@for t in $(FUZZ_TARGETS); do \
	  seeds=$${t%_reader}; mkdir -p $(FUZZ_BUILD)/corpus/$$seeds; echo "== fuzz_$$t"; \
	  if ! $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -malloc_limit_mb=256 -timeout=10 \
	      -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$seeds $(FUZZ_BUILD)/seeds/$$seeds \
	      > $(FUZZ_BUILD)/fuzz_$$t.log 2>&1; then tail -n 40 $(FUZZ_BUILD)/fuzz_$$t.log; exit 1; fi; \
	  tail -n 1 $(FUZZ_BUILD)/fuzz_$$t.log; \
	done

# Every C++ file as the repository's .clang-format lays it out (Debian's clang-format).
format:
	@tools/install-deps.sh clang-format
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	@tools/install-deps.sh clang-format
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
	@echo "Every C++ file is formatted"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEMO_DIR)
