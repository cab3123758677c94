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
	$(BUILD)/standalone/pdfa-convert $(SAMPLE) $(BUILD)/sample-pdfa.pdf

clean:
	rm -rf $(BUILD)
