# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps web native clean

run: deps native
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display; start it from a desktop session (or set DISPLAY)"; exit 1; fi
	./$(BUILD)/tamo-iptv

test: deps native
	./scripts/test

deps:
	./scripts/install-deps

web:
	cd web && npm run build

native: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_BUILD_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) web/dist
