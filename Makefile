# Entry points for a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
SAMPLE ?= tests/data/sample.pdf

.PHONY: deps configure build test demo clean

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

clean:
	rm -rf $(BUILD)
