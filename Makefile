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

# Both phases always run, so a failure in one never hides the other's result.
test: build
	status=0; \
	bash scripts/run-tests build/$(PRESET) || status=1; \
	JOBS=$(JOBS) bash scripts/run-windows-tests || status=1; \
	exit $$status

asan:
	bash scripts/setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	bash scripts/run-tests build/asan

clean:
	rm -rf build

# make bench  builds the widget, the bare-window floor and the frame grabber,
#             then measures them side by side; then the phone server against
#             nginx on loopback. Each prints its rows with their goals and
#             fails when a row misses; both always run.
bench:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target peloryx peloryx_floor peloryx_grab sharing_serve
	status=0; \
	python3 bench/side_by_side.py build/$(PRESET) || status=1; \
	bash bench/sharing_vs_nginx.sh build/$(PRESET) || status=1; \
	exit $$status
