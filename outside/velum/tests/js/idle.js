// A skin that never ends its UI by itself.
host.print("waiting for nothing");
