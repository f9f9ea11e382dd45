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

# make bench  builds the widget and the bare-window floor, then measures them
#             side by side; then the phone server against nginx on loopback
bench:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target peloryx peloryx_floor sharing_serve
	-python3 bench/side_by_side.py build/$(PRESET)
	bash bench/sharing_vs_nginx.sh build/$(PRESET)
