"""What prefgen's tests and scripts share: a REGEDIT4 reader and writer
(regedit), a reader of Windows programs (pe), Wine prefixes (wine) and the
runners that start a build of the program in a test case (runners)."""
