"""Morvix on a Dask cluster: each worker runs Morvix where its logs are, and
morvix-merge turns the parts' frequency files into those of one run over all
logs.  See docs/distributed.md."""
