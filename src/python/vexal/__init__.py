"""Tessaline Quorvel client library: the extension module qvPython."""
