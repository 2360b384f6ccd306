// dialog tests
