# Two entry points: `make run` and `make test`. Each first does the whole set-up
# (packages, registry dependencies), so a fresh Debian 12 machine needs nothing else.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test setup build model bench release clean

setup:
	bash scripts/setup

build: setup
	cmake -S core -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIDIVAR_SCRIPTED_RECOGNISER=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run

test: build
	bash scripts/test

# The only target that contacts a host beyond the package registries.
model:
	bash scripts/fetch-model

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash scripts/bench

# The install folder as one archive (dist/), signed when MINISIGN_SECRET_KEY is set.
release: build
	BUILD=$(BUILD) bash scripts/release

clean:
	rm -rf $(BUILD) src/dist
