// Implemented by the test-server work item.
