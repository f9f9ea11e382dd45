# make run   installs what is missing, builds and starts the widget
# make test  installs what is missing, builds and runs every test
PRESET ?= $(if $(CI),ci,default)
JOBS ?= $(shell nproc)

.PHONY: setup build run test asan bench clean

setup:
	bash scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/peloryx

test: build
	bash scripts/run-tests build/$(PRESET)
	JOBS=$(JOBS) bash scripts/run-windows-tests

asan:
	bash scripts/setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	bash scripts/run-tests build/asan

clean:
	rm -rf build
