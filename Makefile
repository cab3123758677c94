# Entry points for a fresh machine: `make demo` and `make test`; `make fuzz` fuzzes the
# conversion under AddressSanitizer and UndefinedBehaviorSanitizer for FUZZ_SECONDS with
# FUZZ_JOBS processes (its own build folder, build-fuzz; see README-developer.md).
BUILD ?= build
JOBS ?= $(shell nproc)
SAMPLE ?= tests/data/sample.pdf
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1

.PHONY: deps configure build test demo fuzz clean

deps:
	sh scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/standalone/pdfa-convert --report $(BUILD)/sample-report.txt $(SAMPLE) $(BUILD)/sample-pdfa.pdf
	@echo "converted $(SAMPLE) -> $(BUILD)/sample-pdfa.pdf; conversion report:"
	@cat $(BUILD)/sample-report.txt
	@head -c 8 $(BUILD)/sample-pdfa.pdf; echo

fuzz: deps
	sh scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
