"""Imports the module and prints its version."""
import bexasdk2

print("bexasdk2", bexasdk2.__version__)
