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

# The pages are built again only when a file under web/ changed since the last build: a no-op
# `make native` then costs no page build.
WEB_STAMP = $(BUILD)/.web-built
web:
	@if [ -f $(WEB_STAMP) ] && [ -f web/dist/index.html ] && [ -z "$$(find web -type d \( -name node_modules -o -name dist -o -name .astro \) -prune -o -type f -newer $(WEB_STAMP) -print -quit)" ]; then \
	  echo "web pages up to date"; \
	else \
	  mkdir -p $(BUILD) && touch $(WEB_STAMP).new && (cd web && npm run build) && mv $(WEB_STAMP).new $(WEB_STAMP); \
	fi

native: web
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMO_BUILD_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) web/dist
