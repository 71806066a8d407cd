# The entry points; everything else is in scripts/.
.PHONY: run test build bench lint package
run:
	scripts/run $(ARGS)
test:
	scripts/test
build:
	scripts/build
bench:
	scripts/bench
lint:
	scripts/lint $(ARGS)
package:
	scripts/package
