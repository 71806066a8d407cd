# The two entry points; everything else is in scripts/.
.PHONY: run test build bench package
run:
	scripts/run $(ARGS)
test:
	scripts/test
build:
	scripts/build
bench:
	scripts/bench
package:
	scripts/package
