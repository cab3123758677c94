# Entry points for a fresh machine: `make demo` and `make test`; `make fuzz` fuzzes the
# conversion under AddressSanitizer and UndefinedBehaviorSanitizer for FUZZ_SECONDS with
# FUZZ_JOBS processes (its own build folder, build-fuzz; see README-developer.md);
# `make standards-table` converts the shared corpus to every target, checks each output and
# prints the README's table of converted and passing files per standard.
BUILD ?= build
JOBS ?= $(shell nproc)
SAMPLE ?= tests/data/sample.pdf
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1

.PHONY: deps configure build test demo fuzz standards-table clean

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

standards-table: build
	@rm -f $(BUILD)/standards-table.md; status=0; \
	QZ_STANDARDS_TABLE=$(BUILD)/standards-table.md FONTCONFIG_FILE=$(BUILD)/tests/fonts.conf \
	  $(BUILD)/tests/test_conformance --gtest_filter='EveryStandard.*' \
	  > $(BUILD)/standards-test.log 2>&1 || status=$$?; \
	cat $(BUILD)/standards-table.md 2>/dev/null || tail -20 $(BUILD)/standards-test.log; \
	[ $$status -eq 0 ] || echo "the test failed (exit $$status): $(BUILD)/standards-test.log"; \
	exit $$status

fuzz: deps
	sh scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
