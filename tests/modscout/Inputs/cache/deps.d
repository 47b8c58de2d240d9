a.o: a.tovik b.tovik
