namespace kelvora {}
